// Qt in the core.
#include <QImage>
#include "platform/streams.h"
