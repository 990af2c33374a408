#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "schedule.h"
