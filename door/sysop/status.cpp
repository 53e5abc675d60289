#include "door/sysop/status.h"

int16_t status_refresh_flag = 0;
int16_t status_drawing = 0;
