# Gives a test fresh folders of its own at every run (home, local application
# data, configuration, data, runtime, temporary); the runtime folder is
# private to the user, as the session's is.
#
#   cmake -DHOME=<folder> -P FreshTestHome.cmake
if(NOT HOME)
  message(FATAL_ERROR "HOME is not given")
endif()
file(REMOVE_RECURSE "${HOME}")
foreach(dir localappdata config data runtime tmp)
  file(MAKE_DIRECTORY "${HOME}/${dir}")
endforeach()
file(CHMOD "${HOME}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
