#include "strict_json.h"
