# Lays out the installed program in DEPLOY: the executables, the Qt plugins, and every DLL
# that they import from DLL_FOLDERS, followed through the DLLs' own imports; Windows' own
# DLLs are not in those folders and stay out. Writes files.nsh, the installer's and the
# uninstaller's lists of exactly these files.
file(REMOVE_RECURSE ${DEPLOY})
file(MAKE_DIRECTORY ${DEPLOY})
file(COPY ${EXECUTABLES} DESTINATION ${DEPLOY})
set(plugin_files)
foreach(plugin IN LISTS PLUGINS)
  get_filename_component(folder ${plugin} DIRECTORY)
  file(COPY ${QT_PLUGINS}/${plugin} DESTINATION ${DEPLOY}/${folder})
  list(APPEND plugin_files ${QT_PLUGINS}/${plugin})
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${EXECUTABLES} MODULES ${plugin_files}
  DIRECTORIES ${DLL_FOLDERS}
  RESOLVED_DEPENDENCIES_VAR dlls UNRESOLVED_DEPENDENCIES_VAR system_dlls)
foreach(dll IN LISTS dlls)
  file(COPY ${dll} DESTINATION ${DEPLOY})
endforeach()

file(COPY ${QT_GERMAN} DESTINATION ${DEPLOY}/translations)
# Qt takes its folders relative to this file, not to where it was built.
file(WRITE ${DEPLOY}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")
file(COPY ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE DESTINATION ${DEPLOY})
file(GLOB examples ${SOURCE_DIR}/examples/*.hex ${SOURCE_DIR}/examples/*.c ${SOURCE_DIR}/examples/README.md)
file(COPY ${examples} DESTINATION ${DEPLOY}/examples)

file(GLOB_RECURSE deployed RELATIVE ${DEPLOY} ${DEPLOY}/*)
list(SORT deployed)
set(install_lines)
set(uninstall_lines)
set(folders)
foreach(file IN LISTS deployed)
  get_filename_component(folder ${file} DIRECTORY)
  string(REPLACE "/" "\\" windows_file "${file}")
  string(REPLACE "/" "\\" windows_folder "${folder}")
  string(APPEND install_lines "SetOutPath \"$INSTDIR\\${windows_folder}\"\nFile \"${DEPLOY}/${file}\"\n")
  string(APPEND uninstall_lines "Delete \"$INSTDIR\\${windows_file}\"\n")
  if(folder)
    list(APPEND folders ${windows_folder})
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  string(APPEND uninstall_lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${DEPLOY}/../files.nsh "!macro InstallFiles\n${install_lines}!macroend\n!macro UninstallFiles\n${uninstall_lines}!macroend\n")
