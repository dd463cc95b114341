/*
 * Accepts a CRN load request and returns with the outputs untouched.
 */
#include "renderer/image/tr_image_local.h"
void LoadCRN(const char*, byte**, int*, int*, int*, int*, ImageParams&, byte) {}
