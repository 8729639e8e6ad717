// The bench is headers; this file gives its Q_OBJECT classes a place for moc.
#include "banco.h"
