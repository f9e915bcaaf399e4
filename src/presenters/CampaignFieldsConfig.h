// The campaign window's fields and the campaign left unfinished, kept in the
// Qt settings store between sessions, and the fields as a campaign request
// names them in a refusal.
#pragma once

#include "models/CampaignRequest.h"
#include "views/CampaignView.h"

#include <QString>

class CampaignFieldsConfig
{
public:
    // Group and keys in the Qt settings store.
    static const char *const kSettingsGroup;  // "presenters.CampaignPresenter"
    static const char *const kUnfinishedKey;  // "unfinished_folder"

    // As last written; the campaign defaults where nothing was.
    static CampaignView::Fields read();
    static void write(const CampaignView::Fields &fields);

    // The campaign folder recorded as unfinished; empty when none.
    static QString unfinishedFolder();
    static void setUnfinished(const QString &folder);

    // The Conditions tab's protocols and fields; a field left empty shows
    // what the chosen protocol puts there.
    static void setUpConditions(CampaignView *view);

    // The window's fields under their labels; an empty field takes the
    // default its placeholder shows.
    static CampaignRequest::Fields request(const CampaignView::Fields &fields);
};
