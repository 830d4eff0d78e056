#pragma once

namespace netloom {}
