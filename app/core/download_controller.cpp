#include "download_controller.h"
