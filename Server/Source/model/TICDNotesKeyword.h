// Notes_Keyword: one keyword that operators attach to call notes. Owned by
// the configuration's NotesKeywordList under Notes_Unique_Ref. Fields only.
#pragma once

#include "Server/Source/model/TFixedText.h"

namespace server {

class TICDNotesKeyword {
public:
    TFixedText<9> Notes_Unique_Ref;  // key
    TFixedText<50> Notes_keyword;
    TFixedText<255> Notes_Description;
};

}  // namespace server
