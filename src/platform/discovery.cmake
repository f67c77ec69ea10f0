# ServiceAdvertiser and ServiceBrowser on avahi-daemon, through the Avahi client library.
add_library(quorvel_platform_discovery STATIC
  linux/avahi_client.cpp
  linux/avahi_service_discovery.cpp
)
target_link_libraries(quorvel_platform_discovery
  PUBLIC quorvel_platform_core
  PRIVATE PkgConfig::AVAHI Qt6::Core)
