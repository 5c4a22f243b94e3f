// The console computes the phonetic keys of names itself; PostgreSQL's
// fuzzystrmatch functions dmetaphone and dmetaphone_alt are the reference
// its codes must agree with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DoubleMetaphone.h"
#include "common/sql/TODBCConnection.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace common {
namespace {

using testing::kPostgreSQLDriver;
using testing::TPgTestDatabase;

// Names chosen to pass through every rule of the algorithm, and ordinary
// names of a directory.
const std::vector<std::string>& ReferenceNames()
{
    // Built once, on the first call, and shared afterwards. The last entries go beyond plain
    // names: a digit inside a name, lower case, surrounding blanks, digits alone, empty text and
    // accented letters as UTF-8 bytes. A hex escape takes in every hex digit that follows it, so a
    // new name with a letter from a to f after such a byte needs its literal split there.
    static const std::vector<std::string> names = {
        "Smith", "Schmidt", "Schneider", "Snider", "Thomas", "Thompson", "Thames", "Michael", "Michelle",
        "Jose", "San Jacinto", "Jankelowicz", "Yankelovich", "Bajador", "Xavier", "Xenia", "Wasserman",
        "Vasserman", "Womo", "Uomo", "Arnow", "Arnoff", "Filipowicz", "Witz", "Caesar", "Chianti",
        "Chemistry", "Chorus", "Chore", "Charles", "Christopher", "Orchestra", "Architect", "Orchid",
        "Wachtler", "Wechsler", "Tichner", "McHugh", "Mchale", "Czerny", "Focaccia", "McClellan",
        "Bellocchio", "Bacchus", "Accident", "Accede", "Succeed", "Bacci", "Bertucci", "Mac Caffrey",
        "Mac Gregor", "Edge", "Edgar", "Ghislane", "Ghiradelli", "Hugh", "Bough", "Broughton", "Laugh",
        "McLaughlin", "Cough", "Gough", "Rough", "Tough", "Cagney", "Agnes", "Gnome", "Tagliaro", "Gerald",
        "Geoffrey", "Gibson", "Danger", "Ranger", "Manger", "Biaggi", "Roger", "Rogier", "Hochmeier",
        "Cabrillo", "Gallegos", "Gallardo", "Dumb", "Thumb", "Plumber", "Campbell", "Raspberry", "Island",
        "Isle", "Carlisle", "Carlysle", "Sugar", "Sheim", "Shoek", "Shaw", "Sebastian", "Sian", "Smolinski",
        "Sznajder", "School", "Schooner", "Schermerhorn", "Schenker", "Schlesinger", "Schwarz", "Science",
        "Scott", "Resnais", "Artois", "Nation", "Tiara", "Butcher", "Matthew", "Wright", "Whalen",
        "Breaux", "Maxwell", "Zhao", "Zola", "Pizza", "Kowalczyk", "Gonzalez", "Hernandez", "Nguyen",
        "O'Brien", "O'Neil", "Van der Berg", "Von Trapp", "Dijkstra", "Knuth", "Pneumonia", "Psmith",
        "Wrigley", "Gnasher", "Phillips", "Quincy", "Abbott", "Jeffrey", "Kelly", "Lloyd", "Morgan",
        "Newton", "Powell", "Richards", "Stevens", "Turner", "Walker", "Young", "Zimmerman", "Anderson",
        "Baker", "Clarke", "Davies", "Evans", "Fletcher", "Griffiths", "Harris", "Jackson", "Johnson",
        "Sm1th", "smith", "  Smith  ", "1234", "", "M\xC3\xBCller", "Jos\xC3\xA9", "Bj\xC3\xB6rk",
        "Dvo\xC5\x99\xC3\xA1k",
    };
    return names;
}

// Takes each name through both implementations, one query per name, and compares the primary and
// the alternate code.
TEST(DoubleMetaphonePostgres, CodesAgreeWithTheServersDmetaphone)
{
    // Declared before the connection and the query, so it is destroyed after both.
    TPgTestDatabase pg;
    ASSERT_TRUE(pg.Valid()) << pg.Error();
    TODBCConnection c;
    c.DriverName = kPostgreSQLDriver;
    c.Params = {"USER NAME=postgres", "PASSWORD=", "DATABASE NAME=" + pg.Name(),
                "SERVER NAME=" + pg.Server().ServerName(), "ODBC DSN="};
    c.Open();
    TSQLQuery q(c);
    // Extensions are installed per database, so this one has to be added to the test's own
    // database before dmetaphone can be called.
    q.SQL = "CREATE EXTENSION IF NOT EXISTS fuzzystrmatch";
    q.ExecSQL();
    for (const std::string& name : ReferenceNames()) {
        q.SQL = "select dmetaphone(?) as P, dmetaphone_alt(?) as A";
        // One value for each question mark, both the same name. Passing it as a parameter spares
        // quoting names such as O'Brien.
        q.Params = {name, name};
        q.Open();
        // Ends the test if no row came back, as the fields below need a current one.
        ASSERT_FALSE(q.Eof());
        const TDoubleMetaphone m = DoubleMetaphone(name);
        // These checks don't end the loop, so one run lists every name whose codes differ.
        EXPECT_EQ(m.Primary, q.FieldByName("P").AsString()) << name;
        EXPECT_EQ(m.Alternate, q.FieldByName("A").AsString()) << name;
        q.Close();
    }
}

}  // namespace
}  // namespace common
