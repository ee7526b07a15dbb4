// The engine's command host: requests whose host text contains it are
// answered by the command pages instead of being fetched. Two labels under a
// top-level name that no registry hands out, so no real server can own it.
#ifndef VT_ENGINE_COMMAND_HOST_H_
#define VT_ENGINE_COMMAND_HOST_H_

inline constexpr char CommandHost[] = "vorn.tallick";

#endif  // VT_ENGINE_COMMAND_HOST_H_
