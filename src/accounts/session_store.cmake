# The session store with its Sign in with Apple flow, the verification-code button's behaviour,
# and the avatar picture preparation.
add_library(quorvel_accounts_avatar STATIC avatar_image.cpp)
target_include_directories(quorvel_accounts_avatar PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvel_accounts_avatar PUBLIC Qt6::Gui)

add_library(quorvel_accounts_session STATIC
  apple_authorization.cpp
  verification_code_button.cpp
)
target_link_libraries(quorvel_accounts_session PUBLIC quorvel_accounts_models quorvel_runtime)

add_library(quorvel_accounts_managed_app STATIC managed_app.cpp)
target_include_directories(quorvel_accounts_managed_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvel_accounts_managed_app PUBLIC Qt6::Core PRIVATE nlohmann_json::nlohmann_json)

add_library(quorvel_accounts_session_store STATIC
  auth_session_store.cpp
  auth_session_store_apple.cpp
)
target_link_libraries(quorvel_accounts_session_store
  PUBLIC quorvel_accounts quorvel_accounts_session quorvel_accounts_managed_app)
