# tourgen's export dialog and settings panel: its own widgets (the slider label and popup too,
# hidden in the module like everything else) and its own images.
set_target_properties(norv_tourgen_core PROPERTIES AUTOMOC ON AUTORCC ON)
# As in the program's windows: Q_SLOTS, Q_SIGNALS and Q_EMIT only.
target_compile_definitions(norv_tourgen_core PRIVATE QT_NO_KEYWORDS)
target_sources(norv_tourgen_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DialogHooks.cpp ${CMAKE_CURRENT_LIST_DIR}/DialogHooks.h
    ${CMAKE_CURRENT_LIST_DIR}/PopupMenu.cpp ${CMAKE_CURRENT_LIST_DIR}/PopupMenu.h
    ${CMAKE_CURRENT_LIST_DIR}/SliderPopupLabel.cpp ${CMAKE_CURRENT_LIST_DIR}/SliderPopupLabel.h
    ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsForm.cpp ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsForm.h
    ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsWidget.cpp ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsPresets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainDlgForm.cpp ${CMAKE_CURRENT_LIST_DIR}/MainDlgForm.h
    ${CMAKE_CURRENT_LIST_DIR}/MainDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/MainDlg.h
    ${CMAKE_CURRENT_LIST_DIR}/ExportDialogStep.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportDialogStep.h
    # The program's grid for forms placed by coordinates, compiled in here (hidden like the rest)
    # rather than linked: the plug-in links nothing of the program.
    ${PROJECT_SOURCE_DIR}/ui/widgets/PlacedGrid.cpp ${PROJECT_SOURCE_DIR}/ui/widgets/PlacedGrid.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/tourgen.qrc)
