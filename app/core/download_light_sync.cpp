#include "download_light_sync.h"
