#pragma once

namespace netloom {

// Days since 1899-12-30 00:00; the fraction is the time of day. Local time unless said otherwise.
using TDateTime = double;

} // namespace netloom
