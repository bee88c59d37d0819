# qv_add_version_resource(<target> [CODE_PAGE 04e4|04b0] [COMPANY_NAME <text>]
#                         [PRODUCT_NAME <text>] [PRODUCT_VERSION <text>])
# Gives a Windows executable a version resource: company and product names and
# the product version "<project version>+<build number>", in the string table
# of language 0409 with the code page given (04e4, Windows Latin 1, by default).
# Does nothing on other systems.
function(qv_add_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "CODE_PAGE;COMPANY_NAME;PRODUCT_NAME;PRODUCT_VERSION" "" ${ARGN})
  if(NOT V_CODE_PAGE)
    set(V_CODE_PAGE 04e4)
  endif()
  if(NOT DEFINED V_COMPANY_NAME)
    set(V_COMPANY_NAME "${QV_COMPANY_NAME}")
  endif()
  if(NOT DEFINED V_PRODUCT_NAME)
    set(V_PRODUCT_NAME "${QV_PRODUCT_NAME}")
  endif()
  if(NOT DEFINED V_PRODUCT_VERSION)
    set(V_PRODUCT_VERSION "${PROJECT_VERSION}+${QV_BUILD_NUMBER}")
  endif()

  # The fixed part holds four numbers; a build number that is not one counts 0.
  set(build 0)
  if(QV_BUILD_NUMBER MATCHES "^[0-9]+$" AND QV_BUILD_NUMBER LESS 65536)
    set(build ${QV_BUILD_NUMBER})
  endif()
  set(QV_RC_FIXED_VERSION
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${build}")
  set(QV_RC_NAME ${target})
  set(QV_RC_CODE_PAGE ${V_CODE_PAGE})
  math(EXPR QV_RC_CODE_PAGE_DECIMAL "0x${V_CODE_PAGE}")
  set(QV_RC_COMPANY_NAME "${V_COMPANY_NAME}")
  set(QV_RC_PRODUCT_NAME "${V_PRODUCT_NAME}")
  set(QV_RC_PRODUCT_VERSION "${V_PRODUCT_VERSION}")
  set(QV_RC_DESCRIPTION "${PROJECT_DESCRIPTION}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${QV_CMAKE_DIR}/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
