/*
 * Sets the window's layout in a single constant table, keyed by the controls' object names, with
 * every box given in twips from the window's top left. Each name appears only once. The entries
 * cover the labels, the shapes, the pictures, the users list and the progress bar.
 */
#pragma once

#include "app/ruoli.h"

// Where each control of the window sits, in twips from the window's top left,
// by object name. The window is laid out from this table alone.
struct Posizione {
    // Matched against each control's object name, so a renamed control must be renamed here too.
    const char* controllo;
    // At 96 dots per inch a pixel is 15 twips: ListViewUC's 480, 840, 2055, 8475 come to about 32,
    // 56, 137 and 565 pixels.
    int left, top, width, height;
};

// LabelInfo4's height is the named constant altezzaDettaglio instead of a number.
inline constexpr Posizione disposizione[] = {
    {"LabelInfo2", 480, 420, 5775, 345},     {"LabelInfo10", 4695, 1850, 1560, 300},
    {"LabelInfo6", 4695, 2250, 1560, 300},   {"LabelInfo8", 4695, 2640, 1560, 300},
    {"LabelInfo9", 4695, 3025, 1560, 300},   {"LabelInfo11", 2700, 3120, 1935, 225},
    {"LabelInfo1", 2640, 3525, 3735, 350},   {"LabelInfo4", 2640, 3855, 3735, altezzaDettaglio},
    {"LabelInfo5", 2640, 5330, 3735, 300},   {"LblInfo4", 2760, 5760, 3495, 2175},
    {"LabelInfo0", 2760, 8100, 3495, 325},   {"LabelInfo3", 2760, 8600, 3450, 285},
    {"LabelInfo7", 2760, 8925, 3465, 285},   {"ShapeUC3", 2640, 840, 525, 525},
    {"ShapeUC7", 3360, 750, 2295, 825},      {"ShapeUC1", 5880, 840, 525, 525},
    {"ShapeUC0", 2640, 1680, 3735, 1815},    {"ShapeUC2", 3480, 4395, 2175, 3105},
    {"ShapeUC5", 2640, 5640, 3735, 2385},    {"ShapeUC6", 2640, 8040, 3735, 465},
    {"ShapeUC4", 2640, 8520, 3735, 735},     {"ImageIcon1", 2685, 900, 420, 420},
    {"ImageLogo0", 3600, 840, 1875, 675},    {"ImageIcon0", 6030, 960, 240, 240},
    {"ImageLogo1", 2700, 1800, 1905, 1290},  {"ImageRegione2", 6000, 3575, 240, 240},
    {"ImageUC", 3840, 4470, 1545, 2730},     {"ImageRegione0", 3480, 5160, 2175, 2775},
    {"ImageRegione1", 5350, 7650, 240, 240}, {"ListViewUC", 480, 840, 2055, 8475},
    {"ProgBarXP1", 3600, 7200, 1935, 255},
};
