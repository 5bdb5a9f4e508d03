// The editor's resources: ids (Windows resources) and paths in the source
// tree (their last components name the files in the Audio Unit bundle).
#pragma once

#define BKG_ID 100
#define BUTTON_ID 101
#define ELEKTRA_ID 102

#define BKG_FN "resources/img/bkg.png"
#define BUTTON_FN "resources/img/button.png"
#define ELEKTRA_FN "resources/ELEKTRA_.ttf"

// Windows resource types: the bitmaps under the type named "PNG", the font
// as raw data (RT_RCDATA).
#define PNG_RESOURCE_TYPE "PNG"
#define FONT_RESOURCE_TYPE 10
