// dbupdate: refreshes the phish table from the phishing-domain feed.
#include "dbupdate/dbupdate.h"

int main() { return dbupdate::runDbupdate(); }
