#include "net/codec/crc.h"
