#include "net/base/text_util.h"
