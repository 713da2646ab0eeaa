#pragma once
// The background trim of the backend's private uv cache; every gRPC server
// start launches one.

namespace corvane::uv {

// Starts prune_uv_cache on the blocking pool and returns at once.
void spawn_uv_cache_prune();
// Measures and prunes the uv cache under the app data directory, reporting
// only through log records.
void prune_uv_cache();

}  // namespace corvane::uv
