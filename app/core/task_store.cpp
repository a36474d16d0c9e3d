#include "task_store.h"
