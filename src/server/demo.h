#pragma once
// Reproducible demo data set: realistic Brazilian clients (valid CNPJ and CPF check digits, a few
// foreign clients), countries, states, municipalities, lines of business, the four reference
// lists of the client filter, branches, products and client-product associations.
// The same size always gives the same data, on every platform and database kind: the values come
// from an own fixed-seed generator, not from the standard library's distributions.

#include "db/database.h"

#include <string>

namespace server {

struct DemoSize {
    int clients;
    int products;
};

// "small" (about 1,000 clients, 500 products), "medium" (100,000 / 10,000), "large"
// (1,000,000 / 50,000). Throws ds::Error (code "bad_request") for any other name.
DemoSize demoSize(const std::string& name);

// Loads the demo data set into a database whose schema is up to date and that holds no client
// yet (throws ds::Error otherwise), in one transaction; secondary indexes are dropped for the
// load and created again after it.
void loadDemo(db::Session& session, const std::string& size);
void loadDemo(db::Session& session, const DemoSize& size);

}  // namespace server
