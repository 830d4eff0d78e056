#include "net/base/date_time.h"
