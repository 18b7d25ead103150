# The wall layout's persisted forms (settings store, credential store, XML
# files) and the address dialog's recent addresses: Qt Core only, so
# settings users can read layouts without widgets.
# Included by ui/CMakeLists.txt after srtclient_ui exists.
find_package(Qt6Keychain REQUIRED)

add_library(srtclient_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/layout_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_store.h ${CMAKE_CURRENT_LIST_DIR}/layout_types.h
  ${CMAKE_CURRENT_LIST_DIR}/layout_rule.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_rule.h
  ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp ${CMAKE_CURRENT_LIST_DIR}/credential_store.h
  ${CMAKE_CURRENT_LIST_DIR}/recent_addresses.cpp ${CMAKE_CURRENT_LIST_DIR}/recent_addresses.h)
target_include_directories(srtclient_layout PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(srtclient_layout PUBLIC Qt6::Core srtclient_base srtclient_settings
  PRIVATE Qt6Keychain::Qt6Keychain)

# The widgets' GLOB picks the store up as well; it is built once, here.
get_target_property(_ui_sources srtclient_ui SOURCES)
list(FILTER _ui_sources EXCLUDE REGEX "/(layout_store|layout_rule|credential_store|recent_addresses)\\.cpp$")
set_target_properties(srtclient_ui PROPERTIES SOURCES "${_ui_sources}")
target_link_libraries(srtclient_ui PUBLIC srtclient_layout)
