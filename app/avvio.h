#pragma once

#include "app/ambiente.h"

#include <QApplication>

#include <memory>

class FrmMain;

// Loads the window and runs the program. When EchoLink cannot be reached the
// error is reported through `ambiente.erroreFatale`, no window is shown, and
// the result is a non-zero exit status.
int eseguiProgramma(QApplication& app, Ambiente ambiente);

// The same start without the event loop, for tests: the loaded window, or
// nothing when start-up failed (the error already reported).
std::unique_ptr<FrmMain> caricaFinestra(Ambiente ambiente);
