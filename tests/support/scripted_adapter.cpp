#include "scripted_adapter.h"
