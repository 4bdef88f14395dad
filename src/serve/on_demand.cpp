#include "serve/on_demand.hpp"

namespace trellisan::serve {

Handler serve_pdf_on_demand(std::string, BlockingPool&) {
    return [](const Request&, Reply reply) { reply(empty_response(http::status::not_found)); };
}

}  // namespace trellisan::serve
