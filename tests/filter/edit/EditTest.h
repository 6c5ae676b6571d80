// What the page-edit tests share: the checks and fixtures they build on, and
// the two records every one of them names.
#pragma once

#include <gtest/gtest.h>

#include "EditCheck.h"
#include "TestHost.h"

using ec::Page;
using fb::Bytes;
