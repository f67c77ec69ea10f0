# The keyboard mapping's arithmetic (keysyms by keycode and column), shared by the X11 and GNOME
# input sinks.
add_library(quorvel_platform_keymap STATIC linux/keymap.cpp)
target_link_libraries(quorvel_platform_keymap PUBLIC quorvel_platform_core)
