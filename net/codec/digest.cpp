#include "net/codec/digest.h"
