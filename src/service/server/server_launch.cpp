#include "service/server/server_launch.h"

#include "service/installation_settings.h"
#include "service/logger.h"
#include "service/server/local_ips.h"

namespace qv {

Task<std::shared_ptr<ServerService>> launchServer(std::filesystem::path appDir) {
  auto &logger = threadLogger();
  try {
    auto ips = co_await getLocalIps();
    std::string list;
    for (const auto &ip : ips)
      list += (list.empty() ? "" : ", ") + ip.ip;
    logger.info("Get local ips: [" + list + "]");

    auto settings = InstallationSettings::load(appDir / InstallationSettings::fileName);
    auto certificate = getDefaultCert(settings, appDir);
    auto staticFolder = appDir / "assets" / "static";
    logger.info("Static folder: " + staticFolder.generic_string());

    ServerService::Options options;
    options.router.origins = OriginPolicy(settings.vendorUrl, settings.allowedOrigins);
    auto service = co_await ServerService::create(certificate, staticFolder, options);

    int port = service->port();
    logger.info("Server address: http://localhost:" + std::to_string(port));
    if (certificate)
      logger.info("Server address: https://localhost:" + std::to_string(port + 1) + "/check");
    for (const auto &ip : ips)
      logger.info("Server address: http://" + ip.ip + ":" + std::to_string(port));
    co_return service;
  } catch (const std::exception &e) {
    logger.error(std::string("Failed to start server: ") + e.what());
    co_return nullptr;
  }
}

} // namespace qv
