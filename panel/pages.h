// Every page class the control object creates by mask.
#pragma once

#include "page_configure.h"
#include "page_sequence.h"
#include "page_camera.h"
#include "page_roi.h"
#include "page_lut.h"
#include "page_acqtrig.h"
#include "page_comms.h"
#include "page_status.h"
#include "page_test.h"
#include "page_ioports.h"
#include "page_interrupt.h"
#include "page_exposure.h"
#include "page_pocl.h"
#include "page_register.h"
#include "page_cxp.h"
