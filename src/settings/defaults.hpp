#pragma once

// Typed access to settings suites: keys, stored forms, bridges.
#include "settings/any_serializable.hpp"
#include "settings/color.hpp"
#include "settings/key.hpp"
#include "settings/lock.hpp"
#include "settings/observation.hpp"
#include "settings/serialization.hpp"
#include "settings/types.hpp"
