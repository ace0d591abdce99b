// Where the drive objects' generator takes the words it reseeds from: one process-wide source,
// unless a test puts its own in place to replay a run seed for seed.
#pragma once

#include <cstdint>
#include <functional>

// Returns the next seed word; called under the source's lock, from any thread that reseeds.
using SeedWordSource = std::function<std::uint32_t()>;
// Installs `source` for the whole process; an empty one restores the process-wide source.
void SetSeedWordSource(SeedWordSource source);
