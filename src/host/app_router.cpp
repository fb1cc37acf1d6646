#include "host/app_router.h"

#include <memory>

#include "console/ws_handler.h"
#include "web/front_page_handler.h"
#include "web/request_router.h"

namespace velmo {

HttpHandler appRouter(std::string rootDir, ConsoleSettings console) {
    auto settings = std::make_shared<const ConsoleSettings>(std::move(console));
    return mux(
        std::move(rootDir),
        [settings](boost::asio::ip::tcp::socket& socket, const HttpRequest& request) {
            return FrontPage(socket, request, settings->queryPort, settings->interfaces);
        },
        [settings](WebSocketConnection& ws) { return wsHandler(ws, *settings); });
}

}  // namespace velmo
