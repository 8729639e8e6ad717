#include "echolink/echolink.h"
