// The dispatcher reaching a codec unit instead of the codec table.
#include "codecs/jpegfilt.h"
#include "codecs/lmcodectable.h"
