#include "host/plain_find.h"
