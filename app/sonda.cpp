#include "app/sonda.h"

#include "app/frmmain.h"

void installaSonda(FrmMain&) {}
