#pragma once

#include "dsp/EchoStep.h"

// The per-sample flow's width stage is the engine's own (dsp/WidthStage.h), one sample at a time.
using MidSideMatrix = echo::SampleWidth;
