// Stands in for libtorrent's aux_/export.hpp (see ../config.hpp).
#pragma once

#include "libtorrent/config.hpp"
