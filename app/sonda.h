#pragma once

class FrmMain;

// A probe for end-to-end tests, off unless a test asks for it: when the
// environment names a private folder for it, the window's state is written
// there and commands found there are played as real input.
void installaSonda(FrmMain& finestra);
