// Everything of the runtime library.
#pragma once

#include "tfrt/async_value.h"
#include "tfrt/basic_kernels.h"
#include "tfrt/bef.h"
#include "tfrt/bef_writer.h"
#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "tfrt/logging.h"
#include "tfrt/pending.h"
#include "tfrt/tracing.h"
