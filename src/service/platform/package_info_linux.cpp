/*
 * Serves package information from QV_ macros set when the build is configured.
 */
#include "service/platform/package_info.h"

namespace qv {

const PackageInfo &packageInfo() {
  static const PackageInfo info{QV_VERSION, QV_BUILD_NUMBER, QV_COMPANY_NAME, QV_PRODUCT_NAME};
  return info;
}

} // namespace qv
