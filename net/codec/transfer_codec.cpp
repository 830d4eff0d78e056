#include "net/codec/transfer_codec.h"
