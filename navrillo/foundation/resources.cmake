# The text table and the kit's symbols, compiled into the foundation library; the symbols are drawn
# with QtSvg so no control depends on the desktop's icon theme.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
target_link_libraries(navrillo_foundation PUBLIC Qt6::Svg)
file(GLOB navrillo_kit_symbols CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/foundation/kit/symbols/*.svg)
qt_add_resources(navrillo_foundation navrillo_foundation_data
  PREFIX /navrillo/foundation
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/foundation
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/foundation/strings.json ${navrillo_kit_symbols})
