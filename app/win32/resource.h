// SPDX-License-Identifier: MIT
// Resource ids of the Windows program (zarn-delay-demo.rc.in).
#pragma once

#define IDI_ZARN_APP 1
