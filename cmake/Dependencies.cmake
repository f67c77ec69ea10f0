# Every third-party dependency is found here once, so subsystems only link targets. Each is
# REQUIRED: a missing package stops the configure step, not a link later.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
qt_standard_project_setup()
include(GoogleTest)

# pkg-config modules, one imported target each: PkgConfig::<name>.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
pkg_check_modules(XCB_SHM REQUIRED IMPORTED_TARGET GLOBAL xcb-shm)
pkg_check_modules(XCB_RANDR REQUIRED IMPORTED_TARGET GLOBAL xcb-randr)
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET GLOBAL xcb-xfixes)
pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET GLOBAL xcb-xtest)
pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET GLOBAL xcb-damage)
pkg_check_modules(XCB_XINPUT REQUIRED IMPORTED_TARGET GLOBAL xcb-xinput)
pkg_check_modules(XCB_EWMH REQUIRED IMPORTED_TARGET GLOBAL xcb-ewmh)
pkg_check_modules(XCB_ICCCM REQUIRED IMPORTED_TARGET GLOBAL xcb-icccm)
pkg_check_modules(XCB_KEYSYMS REQUIRED IMPORTED_TARGET GLOBAL xcb-keysyms)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET GLOBAL gnutls>=3.7)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET GLOBAL libngtcp2>=0.12 libngtcp2_crypto_gnutls>=0.12)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil libswscale)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET GLOBAL x264)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-unix-2.0)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET GLOBAL libpipewire-0.3)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET GLOBAL avahi-client)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc icu-i18n)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
# The account service's own TLS sessions, over the SSL context its HTTP library made.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET GLOBAL openssl)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)

# libyuv: Debian ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(Libyuv::Libyuv UNKNOWN IMPORTED GLOBAL)
set_target_properties(Libyuv::Libyuv PROPERTIES IMPORTED_LOCATION ${LIBYUV_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})
