# tourgen's export dialog and settings panel: its own widgets (the slider label and popup too,
# hidden in the module like everything else), its Designer forms and its own images.
set_target_properties(norv_tourgen_core PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
# As in the program's windows: Q_SLOTS, Q_SIGNALS and Q_EMIT only.
target_compile_definitions(norv_tourgen_core PRIVATE QT_NO_KEYWORDS)
target_sources(norv_tourgen_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DialogHooks.cpp ${CMAKE_CURRENT_LIST_DIR}/DialogHooks.h
    ${CMAKE_CURRENT_LIST_DIR}/PopupMenu.cpp ${CMAKE_CURRENT_LIST_DIR}/PopupMenu.h
    ${CMAKE_CURRENT_LIST_DIR}/SliderPopupLabel.cpp ${CMAKE_CURRENT_LIST_DIR}/SliderPopupLabel.h
    ${CMAKE_CURRENT_LIST_DIR}/ButtonIcons.cpp ${CMAKE_CURRENT_LIST_DIR}/ButtonIcons.h
    ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsWidget.cpp ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsWidget.ui
    ${CMAKE_CURRENT_LIST_DIR}/InteractiveSettingsPresets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/MainDlg.h ${CMAKE_CURRENT_LIST_DIR}/MainDlg.ui
    ${CMAKE_CURRENT_LIST_DIR}/ExportDialogStep.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportDialogStep.h
    ${CMAKE_CURRENT_LIST_DIR}/TourEditDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/TourEditDlg.h ${CMAKE_CURRENT_LIST_DIR}/TourEditDlg.ui
    ${CMAKE_CURRENT_LIST_DIR}/resources/tourgen.qrc)
# The dialog and the panel derive from their form classes, so users of their headers (the tests)
# see the generated form headers.
get_target_property(norv_tourgen_binary_dir norv_tourgen_core BINARY_DIR)
target_include_directories(norv_tourgen_core PUBLIC "${norv_tourgen_binary_dir}/norv_tourgen_core_autogen/include")
