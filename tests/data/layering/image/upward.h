// A core header that reaches up into the views.
#pragma once
#include "views/lmview.h"
