// placeholder
#include "topology/private.h"
