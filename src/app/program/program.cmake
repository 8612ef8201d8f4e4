# The program. Its pages come from the interface's bundle (ui_assets()); a
# tree without the bundle step packs ui/pages as they are.
if(NOT TARGET velko_ui_assets)
  velko_add_asset_table(velko_ui_assets ui_assets ${PROJECT_SOURCE_DIR}/ui/pages)
endif()

add_executable(tarvin ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tarvin PRIVATE velko_framework velko_command_rows velko_shell velko_app velko_platform
                      velko_ui_assets velko_build_flags)
