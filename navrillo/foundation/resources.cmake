# The text table, compiled into the foundation library.
qt_add_resources(navrillo_foundation navrillo_foundation_data
  PREFIX /navrillo/foundation
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/foundation
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/foundation/strings.json)
