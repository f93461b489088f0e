# Allocation and the free-memory figures, and the swap file's file services.
add_library(platform_memory STATIC memory.cc file.cc)
target_link_libraries(platform_memory PUBLIC platform_base)
target_link_libraries(platform INTERFACE platform_memory)
