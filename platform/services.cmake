# File search, path parts, tabs, upper-casing, the environment, child processes, and text files.
add_library(platform_services STATIC services.cc textfile.cc)
target_link_libraries(platform_services PUBLIC platform_base)
target_link_libraries(platform INTERFACE platform_services)
