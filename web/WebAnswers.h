#pragma once

#include "TWebServer.h"

#include <QByteArray>
#include <QString>

// Small pieces every route of the page's API answers with.

inline TWebAnswer JsonAnswer(const QByteArray& body)
{
    TWebAnswer answer;
    answer.ContentType = "application/json; charset=utf-8";
    answer.Body = body.toStdString();
    return answer;
}

inline QString WebParameter(const TWebRequest& request, const char* name)
{
    return QString::fromStdString(request.Parameter(name));
}

// The store's thread did not build a snapshot in time, and there is none before it.
inline TWebAnswer StoreUnavailable()
{
    return TWebAnswer::Text(503, "Der Zähler antwortet gerade nicht; bitte gleich noch einmal.");
}
